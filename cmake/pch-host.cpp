// The program that owns the test programs' precompiled headers; it only has
// to build.
int main() { return 0; }
