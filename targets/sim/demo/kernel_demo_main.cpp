// The kernel demonstration as a program of its own (it runs on the bare kernel).
#include "demo.h"

int main() { return sim::run_kernel_demo({}); }
