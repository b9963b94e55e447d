[HeaderNumber]
1
[KeyOptions]
30
0
if p(v700^a) then v700^a else if p(v710^a) then v710^a else v711^a fi fi
30
0
v200^a
[HeaderFormat]
'<h3>',if p(v700^a) or p(v710^a) or p(v711^a) then &uf('+3H',if p(v700^a) then v700^a else if p(v710^a) then v710^a else v711^a fi fi) else '~~No author~~' fi,'</h3>'
