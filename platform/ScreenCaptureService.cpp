#include "ScreenCaptureService.hpp"

namespace vorn {

ContentFilter ContentFilter::displayExcludingWindows(const CaptureDisplay& display, std::vector<uint32_t> windowIDs) {
  ContentFilter filter;
  filter.kind = Kind::display;
  filter.display = display;
  filter.excludedWindowIDs = std::move(windowIDs);
  return filter;
}

ContentFilter ContentFilter::displayExcludingApplications(const CaptureDisplay& display,
                                                          const std::vector<CaptureApplication>& applications) {
  ContentFilter filter;
  filter.kind = Kind::display;
  filter.display = display;
  for (const auto& app : applications) filter.excludedProcessIDs.push_back(app.processID);
  return filter;
}

ContentFilter ContentFilter::desktopIndependentWindow(const CaptureWindow& window) {
  ContentFilter filter;
  filter.kind = Kind::window;
  filter.window = window;
  return filter;
}

}  // namespace vorn
