// The stand-in of a console controller whose pages are not built yet: it
// keeps what it is given and answers every request with 503 and the
// sentence that the page is not built into this program yet.
#pragma once

#include "web/server/controller.h"

class CDBUHolder;

class CControllerNotBuilt : public CWGUIModelViewController {
 public:
  CControllerNotBuilt(const char* page, CDBUHolder* holder) : page_(page), holder_(holder) {}
  int ProcessInput(CWebRequest* request) override;
  const char* Page() const { return page_; }

 protected:
  CDBUHolder* Holder() const { return holder_; }

 private:
  const char* page_;
  CDBUHolder* holder_;
};
