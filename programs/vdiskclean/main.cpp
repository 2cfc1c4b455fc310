#include "vdiskclean/vdiskclean.h"

int main(int argc, char** argv) { return vdiskclean::Main(argc, argv); }
