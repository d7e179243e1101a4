// A shared library that exports something, but not the encoder's entry point.
extern "C" __attribute__((visibility("default"))) int NotTheEncoder(void) { return 0; }
