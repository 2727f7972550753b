-- Written by the Quorvane companion. Do not edit:
-- this file is replaced every ten minutes.
QuorvaneInbox = {
	["format"] = 2,
	["generated_at"] = "2025-03-01T17:04:05Z",
	["accepts"] = {
		"raid_answer",
	},
	["messages"] = {
		{
			["type"] = "upgrade",
			["character"] = "Aria-Stonecrest",
			["slot"] = "head",
			["item_id"] = 16866,
			["item_name"] = "Helm of Might",
			["source"] = "Onyxia",
			["delta"] = 1.235,
			["unit"] = "dps",
		},
	},
}
