// The form reader over a posted request.
#include "pages/frame/form_read.h"
#include "pages/sensors/custom/custom_sensor_form.h"

int ReadPollIntervalField(CWebRequest* request, int64_t* value, std::string* digits) {
  return ReadPollIntervalText(GetFormFieldString(request, "poll_interval"), value, digits);
}

int ReadCustomSensorForm(CWebRequest* request, SensorDefinitionDraft* draft, std::string* error) {
  return ReadCustomSensorFields([request](const char* name) { return GetFormFieldString(request, name); }, draft,
                                error);
}
