#pragma once

#include <memory>
#include <vector>

// The world map's classes and their shared-pointer names.
class Tile;
class Map;
class Minimap;
class MinimapBlock;

using TilePtr = std::shared_ptr<Tile>;
using TileList = std::vector<TilePtr>;
using MinimapBlockPtr = std::shared_ptr<MinimapBlock>;
