#include "db/AppInfo.h"
