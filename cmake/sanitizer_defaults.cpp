// Linked into every executable of a sanitizer build, so that however one is
// started, through CTest, a script or by hand, the sanitizers behave alike;
// ASAN_OPTIONS and UBSAN_OPTIONS still override these. The tool frees
// nothing by design (its lists live until exit), so leak reports are off.

extern "C" const char* __asan_default_options()
{
	return "detect_leaks=0";
}

extern "C" const char* __ubsan_default_options()
{
	return "print_stacktrace=1";
}
