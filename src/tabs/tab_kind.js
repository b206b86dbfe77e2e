// Tells the tab page script's world whether its tab is a web site: the host calls it with the
// telling's number and the kind, and a later telling wins whatever order the tellings ran in.
((count, site) => {
  const told = globalThis.__quillmontKind;
  if (!told || told.count < count) globalThis.__quillmontKind = { count: count, site: site };
})
