// The name the system shows for a thread (top -H, ps -L, a debugger's thread list).
#pragma once

namespace tolv {

// Names the calling thread. Linux keeps at most 15 bytes of it, so names are kept that short
// ("tolv-engine"); Windows keeps it as the thread's description, where the system has one.
void nameCurrentThread(const char* name);

}  // namespace tolv
