#include "cuts/mood_patterns.h"
