// Word lists of the people and listing rules, compiled for this program.

const words = (text) => text.trim().split(/\s+/);

// Common first names, lower case: a name that opens with one is taken as a person's name.
export const GIVEN_NAMES = new Set(words(`
aaron abby abdul abigail abraham ada adam addison adeline adrian adriana adrienne agnes ahmad ahmed aidan aiden
aileen aisha alan alana albert alberto alec alejandra alejandro alex alexa alexander alexandra alexis alfie alfred
ali alice alicia alina alison alistair allan allen allison alma alvin alyssa amanda amber amelia amelie amir amit
amy ana anastasia anders andre andrea andreas andrew andy angel angela angelica angelina angus anika anita ann anna
annabel annabelle anne annette annie anthony anton antonio anya april archie ariana ariel arjun arlo armando arnold
aron arthur arun asha ashley ashton audrey august aurora austin ava avery axel bailey barbara barry basil beatrice
beatrix becky belinda bella ben benedict benjamin bernadette bernard bernie beth bethany betty beverley beverly
bianca bill billie billy blair blake bob bobby bonnie brad bradley brandon brendan brenda brent brett brian briana
bridget brittany brodie brooke brooklyn bruce bruno bryan bryce bryony byron caitlin caleb callum calvin cameron
camila camille candice cara carl carla carlos carly carmen carol caroline carolyn carrie carter casey cassandra
cassie catherine cathy cecilia cedric celeste celia chad chantelle charles charlie charlotte chelsea cheryl chester
chloe chris christian christina christine christopher christy ciara cindy claire clara clarence clark claudia clay
clayton clement cliff clifford clint clinton clive cody colin colleen connor conor constance corey cory courtney
craig cristina crystal curtis cynthia daisy dale dallas damian damien dan dana daniel daniela danielle danny dante
daphne darcy darren darryl daryl dave david dawn dean deanna debbie deborah debra declan dee deepak delia denise
dennis derek desmond diana diane dianne dimitri dina dolores dominic dominique don donald donna doreen doris dorothy
doug douglas drew duncan dustin dwayne dylan ed eddie edgar edith edmund eduardo edward edwin eileen elaine eleanor
elena eli elijah elisa elise eliza elizabeth ella ellen ellie elliot elliott eloise elsa elsie emile emilia emily
emma emmanuel eric erica erik erin ernest esme esther ethan eugene eva evan eve evelyn ezra fabian faith farah
fatima felicity felix fergus fernando finley finn fiona florence floyd forrest frances francesca francis francisco
frank frankie franklin fred freddie frederick freya gabriel gabriela gabrielle gail gareth garry gary gavin gemma
gene geoff geoffrey george georgia georgina gerald geraldine gerard gerry gia gideon gilbert gillian gina giovanni
giulia gladys glen glenn gloria gordon grace graeme graham grant greg gregory greta guy gwen hailey haley hamish
hamza hannah hans harley harold harper harriet harrison harry harvey hayden hazel heath heather hector heidi helen
helena henry herbert holly hope howard hudson hugh hugo hunter iain ian ibrahim ida imogen ingrid irene iris isaac
isabel isabella isabelle isaiah isla ivan ivy jack jackie jackson jacob jacqueline jade jaime jake james jamie jan
jane janet janice jared jasmine jason jasper javier jay jayden jean jeanette jeff jeffrey jemima jenna jennifer
jenny jeremy jerome jerry jesse jessica jill jim jimmy jo joan joanna joanne jocelyn jodie joe joel joey johan john
johnny jon jonah jonathan jordan jorge jose joseph josephine josh joshua josie joy joyce juan judith judy julia
julian juliana julie juliet julius june justin kai kaitlyn kamal karen kari karina karl kasey kate katelyn katherine
kathleen kathryn kathy katie katrina kay kayla keith kelly kelvin ken kendall kenneth kerry kevin kieran kim
kimberly kirk kirsten kristen kristin kristy kurt kyle kylie lachlan lacey lana lance lara larry laura lauren
laurence lawrence layla leah lee leigh leila lena leo leon leonard leonardo leslie lewis liam lila lillian lily
lina linda lindsay lindsey lisa liz lizzie logan lois lola lorenzo lorna lorraine louis louise lucas lucia lucinda
lucy luis luke luna lydia lyn lynda lynette lynn mabel mackenzie madeleine madeline madison maeve maggie malcolm
mandy manuel marc marcel marcia marco marcus margaret margot maria mariah marian marie marilyn mario marion marisa
mark marlene marshall martha martin marty marvin mary mason mateo matilda matt matthew maureen maurice max maxine
maxwell maya megan mehmet mei melanie melinda melissa melody mia michael michaela michelle miguel mike mila miles
milo mimi mira miranda miriam mitchell mohamed mohammad mohammed molly monica monique morgan muhammad murray mya
nadia nancy naomi natalie natasha nathan nathaniel neil nell nellie nicholas nick nicola nicole nigel nikhil nikki
nina noah noel nora norah norman oliver olivia omar oscar owen pablo paige pamela paola patricia patrick paul paula
pauline pearl pedro peggy penelope penny percy peter petra phil philip phillip phoebe phyllis pierre piper polly
poppy preston priya quentin quinn rachael rachel rafael raj rajesh ralph ramon randall randy raphael raquel ravi ray
raymond rebecca reece reggie regina reid renee rex rhys ricardo richard rick ricky riley rita rob robert roberta
roberto robin robyn rocco rod rodney roger rohan roland ronald ronnie rory rosa rosalind rose rosemary ross rowan
roxanne roy ruby rudy rupert russell ruth ryan sabrina sacha sadie sahil sally sam samantha samir samuel sandra
sandy sanjay sara sarah sasha saul savannah scarlett scott sean sebastian selena selina serena seth shane shannon
sharon shaun shauna shawn sheila shelby shelley sheryl shirley sian sidney sienna simon simone sofia sonia sophia
sophie spencer stacey stacy stanley stella stephanie stephen steve steven stewart stuart sue summer susan susanna
suzanne sydney sylvia tamara tammy tania tanya tara tariq taylor ted teresa terence teri terrence terry tess tessa
thea theo theodore theresa thomas tiffany tim timothy tina toby todd tom tommy toni tony tracey tracy travis trent
trevor tristan troy tyler ursula valentina valerie vanessa vera veronica vicki vicky victor victoria vijay vikram
vincent violet virginia vivian wade walter wanda warren wayne wendy wes wesley will william willow wilson xavier
yasmin yusuf yvette yvonne zac zach zachary zara zoe zoey
abbey aditi adele aimee alastair alfredo amara ambrose anil annika antoine ari arnav barnaby beau bodhi bree brianna
brock bronwyn cait carlo carys caspar cian clancy cooper damon darius delilah deon elias emilio enzo ethel fay fern
flynn francine freddy gus harvey hayley heidi hiroshi ines ishaan jai jamal jarrod jett jonas joseph kenji kirra
kofi lars leanne levi lorelei lucian mackenzie marcella marnie matteo micah mikaela nadine nate nico niamh oskar
otis pia rachelle rania ravi reuben rhiannon rosie saanvi sami santiago shreya siobhan skye soren stefan tahlia
tanvi tobias umar vera wei willa xander yara yuki zane zoltan zora
`));

// Words that never stand in a person's name: pronouns, articles, trade and business words,
// places, days and months.
export const NON_NAME_WORDS = new Set(words(`
our the your my we us you and for with of about contact home services service team trade business company group
solutions consulting consultants agency studio studios clinic practice centre center office offices shop store
online digital global international national australia australian america american british london sydney melbourne
brisbane perth adelaide hobart darwin canberra auckland wellington toronto vancouver chicago boston dallas houston
seattle denver york new city street road north south east west central plumbing electrical building construction
roofing painting cleaning landscaping legal law lawyers accounting finance financial insurance property real
estate realty homes health medical dental care wellness fitness beauty hair salon spa cafe restaurant kitchen bar
hotel motel travel tours transport logistics storage removals repairs repair maintenance installation supplies
supply products product industries industry technologies technology systems software media marketing design
creative print printing photography events wedding weddings education training academy school college university
institute foundation association society church club partners holdings enterprises limited pty ltd inc llc corp
corporation co monday tuesday wednesday thursday friday saturday sunday january february march april may june july
august september october november december today tomorrow hours opening open closed welcome privacy policy terms
conditions copyright reserved rights login sign register menu search cart checkout page more read view next
previous back blog news latest featured popular best top quality professional local family friendly free quote
quotes request book booking call email phone fax website location locations directions map reviews review
testimonials gallery portfolio projects careers jobs faq help support customer customers client clients
`));

// Job titles and functions, as regular-expression alternatives.
const ROLE_ALTERNATIVES = `
founder co-?founder owner co-?owner director directors manager managers managing partner partners principal ceo cfo
coo cto cio cmo chief executive president vice chair chairman chairperson chairwoman head lead leader senior
junior associate officer coordinator co-ordinator administrator secretary treasurer supervisor superintendent
specialist consultant adviser advisor analyst architect engineer developer designer editor writer author
solicitor lawyer attorney barrister counsel paralegal conveyancer notary accountant bookkeeper auditor planner
broker agent realtor valuer surveyor plumber electrician carpenter builder roofer painter tiler landscaper
gardener mechanic technician apprentice tradesman installer estimator foreman doctor physician surgeon gp dentist
hygienist orthodontist nurse midwife pharmacist physiotherapist physio chiropractor osteopath podiatrist
psychologist counsellor counselor therapist dietitian optometrist vet veterinarian practitioner clinician
receptionist assistant pa admin administration office sales marketing support hr human resources operations
finance legal customer service teacher trainer coach instructor tutor lecturer professor researcher scientist
chef cook stylist photographer producer curator
`.trim().split(/\s+/);
export const ROLE_WORD = new RegExp(`(?<![\\p{L}])(?:${ROLE_ALTERNATIVES.join("|")})(?![\\p{L}])`, "iu");

// A role noun is never the second or later word of a name ("Jane Solicitor").
export const ROLE_NOUNS = new Set(words(`
solicitor lawyer attorney barrister accountant doctor dentist director manager partner founder owner principal
plumber electrician builder nurse assistant receptionist ceo cfo coo cto president chairman secretary consultant
adviser advisor agent broker engineer architect designer
`));

// Words that open a link or button label rather than a business's name.
export const CALL_TO_ACTION_WORDS = new Set(words(`
call email e-mail phone website web visit view details directions book reviews review share claim verified premium
more read get send message contact enquire enquiry request quote save print report edit follow like map website
show hide open see go learn find compare chat whatsapp sms text
`));

// Hosts whose links are never a listed business's own website.
export const SOCIAL_AND_DIRECTORY_HOSTS = words(`
facebook.com fb.com fb.me instagram.com twitter.com x.com linkedin.com youtube.com youtu.be tiktok.com pinterest.com
snapchat.com reddit.com whatsapp.com wa.me t.me google.com goo.gl maps.app.goo.gl g.page bing.com yahoo.com apple.com
bit.ly tinyurl.com ow.ly doubleclick.net googleadservices.com googletagmanager.com google-analytics.com
yelp.com yelp.com.au tripadvisor.com truelocal.com.au yellowpages.com yellowpages.com.au hipages.com.au
oneflare.com.au productreview.com.au trustpilot.com houzz.com angi.com thumbtack.com bbb.org w3.org schema.org
`);

// Teams inside a business: "Head of Growth at Sales" names no other organisation.
export const DEPARTMENT_WORDS = new Set(words(`
operations growth sales marketing engineering product products finance people customer customers client clients
legal support it technology design data analytics research development strategy partnerships business commercial
communications content brand community success experience service services accounts procurement security
infrastructure platform quality compliance risk hr talent recruitment education training delivery projects
administration
`));
