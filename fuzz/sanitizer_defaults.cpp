// AddressSanitizer's default options of every fuzz target (linked into each
// by velqor_add_fuzzer; ASAN_OPTIONS still adds to them and wins).
//
// intercept_tls_get_addr=0: the runtime of clang up to 16 guesses the size
// of a dynamic TLS block (the thread_local data of a library opened with
// dlopen, such as the output drivers and libjpeg) from the two words before
// it whenever the block starts 16 bytes into a page, as glibc before 2.25
// laid it out. glibc now takes the block from malloc, so those words are
// the allocator's own chunk header, and at exit LeakSanitizer scans a range
// that starts near address 0: "Tracer caught signal 11", a fatal error and
// an empty crash file, for about one block in 128. Leaks are still found:
// the blocks are heap blocks that the leak check reaches like any other.
//
// Called by the sanitizer runtime before anything else runs; any thread.

extern "C" const char* __asan_default_options();

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
