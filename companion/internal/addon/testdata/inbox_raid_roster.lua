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
			["type"] = "raid_roster",
			["raid_id"] = 42,
			["raid"] = "mc",
			["title"] = "Friday MC",
			["starts_at"] = "2025-03-07T19:00:00Z",
			["size"] = 40,
			["signups"] = { ["in"] = 20, ["late"] = 2, ["bench"] = 3, ["maybe"] = 4, ["out"] = 5, ["none"] = 6 },
			["roles"] = {
				{ ["role"] = "tank", ["coming"] = 2, ["late"] = 0, ["wanted"] = 3 },
				{ ["role"] = "healer", ["coming"] = 8, ["late"] = 1 },
			},
			["jobs"] = { ["held"] = 5, ["total"] = 7 },
			["members"] = {
				{ ["name"] = "Aria", ["class"] = "Warrior", ["answer"] = "in", ["role"] = "tank" },
			},
			["assignments"] = {
				{ ["encounter"] = "Rag", ["label"] = "Kick", ["count"] = 2, ["holders"] = { "Aria", "Bran" } },
				{ ["encounter"] = "Rag", ["label"] = "Soak", ["count"] = 1, ["holders"] = {  } },
			},
		},
	},
}
