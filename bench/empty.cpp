// What the benchmark measures a static program's start-up against: a program
// that does nothing, linked as the program is. Built from here only for the
// benchmark, never installed.
int main() { return 0; }
