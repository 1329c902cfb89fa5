// The answer of an index route whose handler is not built into this
// program yet: 503, for a page the sentence "<what>: not built into this
// program yet", for the API {"ok":false,"error":"not_built","message":...}.
// Logged once per handler.
#pragma once

class CWebRequest;

int AnswerIndexNotBuilt(CWebRequest* request, const char* what);
