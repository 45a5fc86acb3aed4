#include <tarviksmash/SmashDevice.h>
