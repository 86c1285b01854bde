// Leak reports that LeakSanitizer must ignore in the codec tests.
//
// libx265 3.5 keeps some per-row filter buffers of each opened encoder until the process ends;
// they are the library's own and closing the encoder does not release them.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
