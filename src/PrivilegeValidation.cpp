#include <tarviksmash/PrivilegeValidation.h>
