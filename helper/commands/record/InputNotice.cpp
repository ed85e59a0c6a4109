#include "commands/record/InputNotice.hpp"

#include <vector>

namespace vorn {
namespace {

/// "a", "a and b", "a, b and c" (with `last` for "and").
std::string listed(const std::vector<std::string>& words, const char* last) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? std::string(" ") + last + " " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

std::string waylandInputNotice(bool windowTake, const InputReach& reach) {
  const bool someKeysHidden = !reach.keys || !reach.everyApplicationsKeys;
  std::vector<std::string> kinds{"Clicks"}, acts{"clicked"};
  if (!reach.keys) kinds.push_back("keys");
  if (someKeysHidden) acts.push_back("typed");
  kinds.push_back("scrolls");
  acts.push_back("scrolled");
  if (windowTake || !reach.moves) kinds.push_back("pointer moves");
  std::string notice = listed(kinds, "and") + " are not recorded in this Wayland session";
  if (reach.keys && !reach.everyApplicationsKeys)
    notice += ", and keys only in applications that pass them to the accessibility bus";
  notice += ": it shows no application what is " + listed(acts, "or") + " in other applications";
  if (!reach.moves)
    notice += ", nor where the pointer is";
  else if (windowTake)
    notice += ", nor where a window lies";
  return notice + ".";
}

}  // namespace vorn
