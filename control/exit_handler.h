// What every exit after start-up runs, and the average of the fixes used.
#pragma once

struct PositionSumsType {
  double latitude;   // decimal degrees, north positive
  double longitude;  // decimal degrees, east positive
  double altitude;   // metres
};
extern PositionSumsType PositionSums;

void AccumulatePosition(double latitude, double longitude, double altitude);
// The hemisphere letters of each valid fix, for the report.
void NoteFixHemispheres(char latitude, char longitude);

void OnExit();
