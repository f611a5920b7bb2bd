"""The client's view rules as the server mirrors them, and the setup file they come from."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from world import DEFAULT_APPEARANCES, Appearances, MapRules, World, read_setup_map  # noqa: E402

SETUP = """// the client's setup file
game
  sprite-size: 32
  map
    viewport: 9 7
    max-z: 15
    sea-floor: 7
    underground-floor: 2
    aware-underground-floor-range: 1
  tile
    max-things: 10
font
  widget: verdana
"""


class ViewRules(unittest.TestCase):
    def test_floors_a_description_carries(self):
        rules = MapRules()
        cases = [(7, list(range(7, -1, -1))), (6, list(range(7, -1, -1))), (8, [6, 7, 8, 9, 10]),
                 (9, [7, 8, 9, 10, 11]), (14, [12, 13, 14, 15])]
        for z, floors in cases:
            with self.subTest(z=z):
                self.assertEqual(rules.floors(z), floors)

    def test_awareness_projects_other_floors_onto_the_centre(self):
        rules = MapRules()
        center = (100, 100, 7)
        cases = [
            ((92, 94, 7), True), ((109, 107, 7), True), ((91, 94, 7), False), ((109, 108, 7), False),
            ((110, 108, 6), True),   # one floor up lies one square up-left on the screen
            ((93, 95, 6), True), ((92, 94, 6), False),
            ((100, 100, 8), False),  # below the sea floor is out of the band from above
        ]
        for pos, aware in cases:
            with self.subTest(pos=pos):
                self.assertEqual(rules.is_aware(center, pos), aware)
        underground = (100, 100, 9)
        self.assertTrue(rules.is_aware(underground, (99, 99, 10)))
        self.assertFalse(rules.is_aware(underground, (100, 100, 12)))

    def test_setup_file_values(self):
        with tempfile.NamedTemporaryFile("w", suffix=".vova", delete=False) as f:
            f.write(SETUP)
        self.addCleanup(os.unlink, f.name)
        values = read_setup_map(f.name)
        self.assertEqual(values, {"viewport": (9, 7), "max_z": 15, "sea_floor": 7, "underground_floor": 2,
                                  "aware_range": 1})
        rules = MapRules(**values)
        self.assertEqual((rules.left, rules.top, rules.right, rules.bottom), (9, 7, 10, 8))
        self.assertEqual((rules.width, rules.height), (20, 16))


if __name__ == "__main__":
    unittest.main()


class Island(unittest.TestCase):
    def test_water_fills_what_the_player_sees_beyond_the_shore(self):
        world = World(Appearances(DEFAULT_APPEARANCES))
        lo, hi = World.ORIGIN, World.ORIGIN + World.SIZE - 1
        # The farthest squares the client is told about from the island's edges (8 west, 9 east, 6 north, 7 south).
        for pos in [(lo - 8, 112, 7), (hi + 9, 112, 7), (112, lo - 6, 7), (112, hi + 7, 7), (lo - 1, lo - 1, 7), (lo - 1, 112, 7)]:
            with self.subTest(pos=pos):
                self.assertEqual([i.type.name for i in world.tile(pos).items], ["water"])
                self.assertFalse(world.can_enter(pos))
        self.assertEqual([i.type.name for i in world.tile((lo, 112, 7)).items], ["grass"])
        self.assertTrue(world.can_enter((lo, 112, 7)))
