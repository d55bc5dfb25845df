// A module loaded from a copy whose file a test then replaces: its one function
// puts a frame of this module on the stack.
extern "C" __attribute__((visibility("default"), noinline)) void stacktrace_fixture_module_call(void (*callback)()) {
  callback();
  asm volatile("");  // keeps the call from becoming a jump
}
