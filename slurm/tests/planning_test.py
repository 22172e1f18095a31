#!/usr/bin/env python3
"""Splitting a listing into array tasks."""

import unittest

import unit
from kyn_submit.listing import ListedTest
from kyn_submit.planning import make_plan


assert unit.SLURM_DIR  # the package is imported from the source tree


def listing(*names, ignored=()):
    return [ListedTest(name, name in ignored) for name in names]


class Planning(unittest.TestCase):
    def test_a_task_per_runnable_test_in_listing_order(self):
        plan = make_plan("/suite", ["--include-ignored"], ["gen"],
                         listing("a", "b", "c", ignored={"b"}), registered=5, shards=None)
        self.assertEqual([(t.index, t.tests) for t in plan.tasks], [(0, [0]), (1, [2])])
        self.assertEqual([t.stem for t in plan.tasks], ["0-a", "1-c"])
        self.assertEqual((plan.ignored, plan.filtered_out, plan.mode), ([1], 2, "tests"))

    def test_shards_keep_every_nth_test_of_the_listing_as_the_suite_does(self):
        # The suite counts ignored tests when it shards, but does not run them.
        cases = [
            # shards, ignored, each task's tests
            (2, set(), [[0, 2, 4], [1, 3]]),
            (2, {"c"}, [[0, 4], [1, 3]]),
            (3, set(), [[0, 3], [1, 4], [2]]),
            (9, set(), [[0], [1], [2], [3], [4]]),  # no more tasks than tests
        ]
        for shards, ignored, expected in cases:
            with self.subTest(shards=shards, ignored=ignored):
                plan = make_plan("/suite", [], [], listing("a", "b", "c", "d", "e",
                                                           ignored=ignored),
                                 registered=5, shards=shards)
                self.assertEqual([t.tests for t in plan.tasks], expected)
                self.assertEqual([(t.shard, t.shards) for t in plan.tasks],
                                 [(i, len(expected)) for i in range(len(expected))])

    def test_the_plan_reads_back_as_written(self):
        # Names that are not UTF-8 live in the plan as escaped surrogates.
        plan = make_plan("/suite", [], [], listing("a\udcff\x00", "b\u2028"),
                         registered=2, shards=None)
        self.assertEqual(type(plan).from_json(plan.to_json()), plan)
        self.assertTrue(plan.to_json().isascii())


if __name__ == "__main__":
    unittest.main()
