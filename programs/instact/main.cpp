#include "instact/instact.h"

int main(int argc, char** argv) { return instact::Main(argc, argv); }
