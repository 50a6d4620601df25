// The floor for a run's start-up: a static program that only writes one line.
#include <unistd.h>

int main() { return write(1, "15\n", 3) == 3 ? 0 : 1; }
