#include "panels/panel-wnd.h"

#include <gtest/gtest.h>
