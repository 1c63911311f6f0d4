// The shared library itself holds no code of its own: it is the whole static
// library "updlink" (the exports and what they use), linked with the exports
// visible and everything else kept inside.
