// Thread creation that a test can make fail: the test program interposes pthread_create for
// every library it loads, the plug-in's engine and writers included. Not in sanitizer builds,
// whose runtimes interpose it themselves.
#pragma once

namespace plugin_host {

// False when this build cannot make thread creation fail.
bool can_fail_threads();
void fail_threads(bool on);

}  // namespace plugin_host
