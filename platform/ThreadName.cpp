#include "ThreadName.hpp"

#include <pthread.h>

namespace vorn {

void nameThisThread(const std::string& label) { pthread_setname_np(pthread_self(), label.substr(0, 15).c_str()); }

}  // namespace vorn
