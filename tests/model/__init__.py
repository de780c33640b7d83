"""A slow, plainly written model of spotter's procedures, for property tests.

Each function follows the documented procedure step by step, with no shortcut,
so that the fast native code can be compared against it on random inputs.
"""
