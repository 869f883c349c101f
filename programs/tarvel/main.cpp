#include "runtime/fatal.hpp"

int main() { rt::end_process(0); }
