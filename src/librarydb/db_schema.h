// The library database's schema, as numbered steps: step i brings a file from version i to i + 1.
#pragma once

namespace vx {

extern const char* const kSchemaSteps[];
extern const int kSchemaStepCount;

// The tables whose rows a damaged file is searched for, in an order in which rows they refer to
// come first.
extern const char* const kRecoverableTables[];
extern const int kRecoverableTableCount;

}  // namespace vx
