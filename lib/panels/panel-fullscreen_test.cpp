#include "panels/panel-fullscreen.h"

#include <gtest/gtest.h>
