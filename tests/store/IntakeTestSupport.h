#pragma once

// Helpers of the store's tests of capture, edits, credential notices, unpairing, backups and the inbox: the
// fixture every such test uses (IntakePartsTestSupport.h), and the facade's helpers.

#include "IntakePartsTestSupport.h"
#include "StoreTestSupport.h"
