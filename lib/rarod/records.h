// Every record of the management protocol.
#pragma once

#include "rarod/records-access.h"
#include "rarod/records-agents.h"
#include "rarod/records-inventory.h"
