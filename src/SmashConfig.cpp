#include <tarviksmash/SmashConfig.h>
