#include "cuts/refinement.h"
