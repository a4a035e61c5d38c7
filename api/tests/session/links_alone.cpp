// Linked with every object of the session layer's library and nothing of the rpc facade above it:
// the program builds only while no code of the session layer calls up into the rpc methods.
int main() { return 0; }
