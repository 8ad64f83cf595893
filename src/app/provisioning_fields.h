// The provisioning fields of the main window (UI thread only): the transmitter ID, the company code and the
// hop choice, shown at initialisation in provisioning mode, taken over on Update, and the ID field moved
// on after every outcome.
#pragma once

// Shows the fields hidden by the dialog template with their starting values: the next ID, the company code
// and "16 hops".
void ShowProvisioningFields();
// Update takes over what the operator entered into NextTxid, CompanyCode and Use32Hops.
void ReadProvisioningInputs();
// The ID field shows NextTxid, replacing whatever it holds.
void ShowNextTxid();
// Before the dialog opens: nothing shown in the ID field yet.
void ResetProvisioningFields();
