// Filled in with the examples of docs/ARCHITECTURE.md.
int docs_examples() { return 0; }
