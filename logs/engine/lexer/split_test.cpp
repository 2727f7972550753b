#include "logs/engine/lexer/lexer.h"

#include <gtest/gtest.h>
