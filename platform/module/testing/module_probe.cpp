// A library the module tests load by its Windows name "module-probe.dll".
extern "C" __attribute__((visibility("default"))) int ProbeAnswer() { return 42; }
