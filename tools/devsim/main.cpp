// Placeholder until the simulator's command line exists.
int main() { return 0; }
