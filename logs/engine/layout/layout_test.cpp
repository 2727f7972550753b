#include "logs/engine/layout/layout.h"

#include <gtest/gtest.h>
