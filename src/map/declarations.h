/*
 * Declares the map classes ahead of their definitions, so that headers can name them and hold
 * shared pointers to them without including one another.
 */
#pragma once

#include <memory>
#include <vector>

// The world map's classes and their shared-pointer names.
class Tile;
class Map;
class Minimap;
class MinimapBlock;
class MapView;
class LightView;
class UIMap;
struct MapPosInfo;
struct AwareRange;
class UIWidget;

using MapViewPtr = std::shared_ptr<MapView>;
using UIMapPtr = std::shared_ptr<UIMap>;
using UIWidgetPtr = std::shared_ptr<UIWidget>;

using TilePtr = std::shared_ptr<Tile>;
using TileList = std::vector<TilePtr>;
using MinimapBlockPtr = std::shared_ptr<MinimapBlock>;
