#include <tarviksmash/Smash.h>
