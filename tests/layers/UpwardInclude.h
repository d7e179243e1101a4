// Checked by layers.RefusesUpwardInclude as if it lay in platform/vcl: the include below reaches
// the programs' layer and must be refused.
#pragma once
#include "burner/Explorer.h"
