// Never starts the controller.
#include "common.h"
int main() { idle_forever(); }
