// Linked with every object of the course's lab runtime and nothing of the rpc facade above it:
// the program builds only while no code of the lab runtime calls up into the rpc methods.
int main() { return 0; }
