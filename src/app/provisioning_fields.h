// The provisioning fields of the main window (UI thread only): the transmitter ID, the company code and the
// hop choice, shown at initialisation in provisioning mode, taken over on Update, and the ID field moved
// on after every hand-out and every outcome unless the operator is entering a number of their own.
#pragma once

// Shows the fields hidden by the dialog template with their starting values: the next ID, the company code
// and "16 hops".
void ShowProvisioningFields();
// Update takes over what the operator entered into NextTxid, CompanyCode and Use32Hops. False, taking
// nothing, when a typed ID lies above the station's block: a box says so, and the field shows the next ID.
bool ReadProvisioningInputs();
// The ID field shows NextTxid, replacing whatever it holds.
void ShowNextTxid();
// The ID field shows NextTxid unless the operator has edited it since it was last shown: digits typed
// while rows are busy stay, marked as edited, until Update or automatic start takes them.
void RefreshTxidField();
// Before the dialog opens: nothing shown in the ID field yet.
void ResetProvisioningFields();
