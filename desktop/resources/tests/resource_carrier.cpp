// A program file that carries the desktop program's resources and image settings, so that they can
// be read back where the program itself (its web view) cannot be built.
int main() { return 0; }
