"""fanview-web's modules include each other in one direction only: the
graph of `#include "tools/web/..."` lines, a module's header and source
taken as one, has no circle; and the pair types and the JSON and time text
are leaves that include no file of tools/web."""
import os
import re
import unittest

SOURCE = os.environ.get("FANVIEW_SOURCE") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WEB = os.path.join(SOURCE, "tools", "web")
INCLUDE = re.compile(r'^\s*#\s*include\s+"tools/web/([^"]+)"', re.MULTILINE)
LEAVES = ["pair_types", "json_text"]


def module(name):
    return os.path.splitext(name)[0]


def include_graph():
    """Each module of tools/web (name.hpp and name.cpp) and the modules its files include."""
    graph = {}
    for name in sorted(os.listdir(WEB)):
        if name.endswith((".hpp", ".cpp")):
            with open(os.path.join(WEB, name), encoding="utf-8") as source:
                included = {module(other) for other in INCLUDE.findall(source.read())} - {module(name)}
            graph[module(name)] = sorted(set(graph.get(module(name), [])) | included)
    return graph


def circle(graph):
    """A circle of includes as a list of modules, the first repeated at the end; None when there is none."""
    state = {}  # name: "open" while on the path, "done" once every include is searched
    path = []

    def visit(name):
        state[name] = "open"
        path.append(name)
        for included in graph.get(name, []):
            if state.get(included) == "open":
                return path[path.index(included):] + [included]
            if included not in state:
                found = visit(included)
                if found:
                    return found
        path.pop()
        state[name] = "done"
        return None

    for name in graph:
        if name not in state:
            found = visit(name)
            if found:
                return found
    return None


class WebIncludes(unittest.TestCase):
    def test_the_includes_make_no_circle(self):
        graph = include_graph()
        self.assertGreater(len(graph), 10, WEB)  # the folder was found
        found = circle(graph)
        self.assertIsNone(found, "a circle of includes: " + " -> ".join(found or []))

    def test_the_pair_types_and_json_text_are_leaves(self):
        graph = include_graph()
        for leaf in LEAVES:
            self.assertEqual(graph[leaf], [], leaf)

    def test_a_circle_is_found(self):
        # The search itself, on a graph with a circle two steps from its start.
        graph = {"a": ["b"], "b": ["c", "d"], "c": [], "d": ["b"]}
        self.assertEqual(circle(graph), ["b", "d", "b"])
        graph["d"] = ["c"]
        self.assertIsNone(circle(graph))


if __name__ == "__main__":
    unittest.main()
