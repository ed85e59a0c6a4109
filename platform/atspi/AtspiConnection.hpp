#pragma once
// The way into libatspi for every user in this process. libatspi connects to
// the accessibility bus on its first use and waits for the bus's greeting
// without any limit, so a bus that hangs at that moment would hold the main
// thread for good. The connection is therefore made on a thread of its own,
// and the main thread only initialises libatspi once it is there.

namespace vorn {

/// Main thread only. True when libatspi is initialised and its calls may be
/// made, each then waiting at most `callTimeoutMs` for its answer. While the
/// connection to the accessibility bus is being made, waits for it at most
/// `callTimeoutMs` and answers false when it is not there yet; a connection
/// that failed is tried again on a call a few seconds later, one attempt at
/// a time.
bool atspiReady(int callTimeoutMs);

}  // namespace vorn
