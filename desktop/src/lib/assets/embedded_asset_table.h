// The program's own page files, generated from the built page when the program is built.
#pragma once

#include "lib/assets/asset_table.h"

namespace orvel {

// Constant data of the program file; start-up hands it to the application context.
const AssetTable& EmbeddedAssetTable();

}  // namespace orvel
