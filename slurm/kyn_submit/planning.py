"""Splitting the selected tests into array tasks."""

from __future__ import annotations

from typing import Optional, Sequence

from .listing import ListedTest
from .names import file_stem
from .task import Plan, Task


def make_plan(suite: str, options: Sequence[str], filters: Sequence[str],
              listed: Sequence[ListedTest], registered: int,
              shards: Optional[int], retries: int = 0) -> Plan:
    plan = Plan(suite=suite, options=list(options), filters=list(filters),
                listed=[test.name for test in listed],
                ignored=[place for place, test in enumerate(listed) if test.ignored],
                filtered_out=registered - len(listed),
                mode="tests" if shards is None else "shards", retries=retries)
    runnable = [place for place, test in enumerate(listed) if not test.ignored]
    if shards is None:
        for index, place in enumerate(runnable):
            plan.tasks.append(Task(index=index, stem=file_stem(index, listed[place].name),
                                   tests=[place], shard=place, shards=len(listed)))
    else:
        # The suite keeps test k of its selected list when k mod N is the shard's index, and
        # the listing gives that list in the same order.
        total = min(shards, len(listed))
        for index in range(total):
            members = [place for place in runnable if place % total == index]
            plan.tasks.append(Task(index=index, stem=f"shard-{index}", tests=members,
                                   shard=index, shards=total))
    return plan


def retry_task(plan: Plan, place: int, attempt: int, excluded: Sequence[str]) -> Task:
    """A task that runs one test again, away from `excluded`: appended to the plan, whose
    next array index it takes. Its files are the test's own stem with .retryN, so that a
    test's runs sit side by side."""
    number = sum(1 for p in range(place) if p not in plan.ignored)
    task = Task(index=len(plan.tasks),
                stem=f"{file_stem(number, plan.listed[place])}.retry{attempt}",
                tests=[place], shard=place, shards=len(plan.listed), attempt=attempt,
                excluded=sorted(excluded))
    plan.tasks.append(task)
    return task
