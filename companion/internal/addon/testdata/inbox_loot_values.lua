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
			["type"] = "loot_values",
			["raid"] = "mc",
			["items"] = {
				[3] = { ["value"] = 2.5, ["unit"] = "dkp", ["planned"] = false },
				[20] = { ["value"] = 1, ["unit"] = "dkp", ["planned"] = true },
				[100] = { ["value"] = 1000000000000000, ["unit"] = "gp", ["planned"] = false },
			},
		},
	},
}
