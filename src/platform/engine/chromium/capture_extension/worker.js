// Quillmont's recorder: the program evaluates here over DevTools.
